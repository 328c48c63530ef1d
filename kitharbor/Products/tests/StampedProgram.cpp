// A program that does nothing; the build stamps a product version into it for the tests of the
// installer product.
int main() { return 0; }
