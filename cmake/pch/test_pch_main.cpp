// The test binaries' precompiled header is built with this program, so that
// it is made once, with an executable's code-generation flags, and reused by
// every morvink_*_tests target.
int main() { return 0; }
