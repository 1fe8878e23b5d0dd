// The unit of the targets that compile the shared headers of src/ once
// (cmake/KelvoPrecompiled.cmake); never linked into anything that runs.
int main()
{
    return 0;
}
