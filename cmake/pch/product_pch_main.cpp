// The product programs' precompiled header is built with this program, so
// that it is made once, with an executable's code-generation flags.
int main() { return 0; }
