// ONNX Runtime keeps its environment's log name and a small set-up of each thread that ran a model past
// the process's end (about 150 bytes a thread, none per call), so the leak checker of sanitizer builds
// is told to pass over that library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}
