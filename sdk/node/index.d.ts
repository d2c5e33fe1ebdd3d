// Type declarations for the native module. Classes and functions are declared
// here as they are exported.
export {};
