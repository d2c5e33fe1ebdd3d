#include "base/error.hpp"

namespace nyx {

namespace {
std::string join(const std::vector<std::string>& chain) {
  std::string out;
  for (const auto& m : chain) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}
}  // namespace

Error::Error(std::string message) : chain_{std::move(message)}, joined_(chain_.front()) {}

Error::Error(std::string context, const std::exception& cause) {
  chain_.push_back(std::move(context));
  if (const auto* inner = dynamic_cast<const Error*>(&cause)) {
    chain_.insert(chain_.end(), inner->chain_.begin(), inner->chain_.end());
  } else {
    chain_.emplace_back(cause.what());
  }
  joined_ = join(chain_);
}

std::string Error::debug_string() const {
  std::string out = chain_.front();
  if (chain_.size() > 1) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain_.size(); ++i) {
      out += "\n    ";
      if (chain_.size() > 2) out += std::to_string(i - 1) + ": ";
      out += chain_[i];
    }
  }
  return out;
}

void rethrow_with_context(std::string context) {
  try {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::move(context), e);
  } catch (...) {
    throw Error(std::move(context), Error("unknown error"));
  }
}

}  // namespace nyx
