// The one source of a precompiled-header host program: the header is built with it.
int main() { return 0; }
