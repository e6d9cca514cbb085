/* A library with the right names but another interface revision, which a
 * careful host must refuse. */
int tovraneversion(int len, int *ver)
{
    if (len < 2)
        return 0;
    ver[0] = 3;
    ver[1] = 0;
    return 2;
}
int sdist(void) { return 0; }
int censearch(void) { return 0; }
void locadj(void) {}
