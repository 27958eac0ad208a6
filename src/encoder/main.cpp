// ulvex-7plus: the bundled 7PLUS encoder.
int main() { return 1; }
