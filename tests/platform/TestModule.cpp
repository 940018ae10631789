// A library that the tests load from a folder with a Cyrillic name.
#if defined(_WIN32)
#define ZT_EXPORT extern "C" __declspec(dllexport)
#else
#define ZT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZT_EXPORT int ZtTestModuleAnswer() {
  return 42;
}
