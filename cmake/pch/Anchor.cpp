// The one source of a precompiled-header host target: the header is built with it.
int kelvo_pch_anchor();
int kelvo_pch_anchor() { return 0; }
