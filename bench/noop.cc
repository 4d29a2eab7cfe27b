// The floor for a run that writes nothing: a C++ process that starts and
// ends.
int main() { return 0; }
