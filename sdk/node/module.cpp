#include <napi.h>

namespace {

// The module entry: each exported class and method group registers itself here
// as it is added. Nothing else runs at load time.
Napi::Object init(Napi::Env /*env*/, Napi::Object exports) { return exports; }

}  // namespace

NODE_API_MODULE(nyx_vure, init)
