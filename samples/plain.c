/* A harmless program that imports none of the functions the cleaner check looks for. */
#include <stdio.h>

int main(void) {
    printf("plain sample\n");
    return 0;
}
