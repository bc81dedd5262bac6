/* A harmless program that carries another program as resource data (RCDATA 101: the cleaner
   sample, zlib-compressed when the test builds it). It only looks its resource up and reports
   the size; it never unpacks, writes or runs it. Exit code 42 shows the resource is there. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(10));
    DWORD size = found != NULL ? SizeofResource(NULL, found) : 0;
    printf("carried program: %lu bytes\n", (unsigned long)size);
    return size != 0 ? 42 : 1;
}
