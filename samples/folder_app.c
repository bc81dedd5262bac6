/* A harmless program whose only import of note is Run from helper.dll, which the loader takes
   from the program's own folder first. It exits with what Run returns (42 when helper.dll's own
   imports were all bound). */
__declspec(dllimport) int Run(void);

int main(void) {
    return Run();
}
