// The library the loader tests plant and load: one export that tells it was loaded.
extern "C" __attribute__((visibility("default"))) int loaderProbe() { return 42; }
