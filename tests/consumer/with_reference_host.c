/* A C application linked with the reference host through pkg-config: it
   names only the operators, so nothing but the group of archives brings in
   the host's ZENK_ calls. Unbound descriptors come back refused. */
#include <qova.h>

#include <stdio.h>

int main(void) {
    ImageDescriptor in = {0}, out = {0};
    const int status = QOVA_SatuVariation(&in, &out, 10);
    printf("status %d\n", status);
    return status != 0 ? 0 : 1;
}
