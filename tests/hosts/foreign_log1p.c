/* A foreign, unversioned log1p that a host might preload before the
 * library: anything that binds to it gives 42. */
double log1p(double x)
{
    (void)x;
    return 42.0;
}
