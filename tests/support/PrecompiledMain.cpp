// The program that compiles the test programs' shared headers once
// (kelvo_test_precompiled_headers); it is never run.
int main()
{
    return 0;
}
