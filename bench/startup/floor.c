/* The floor of a launch: a program that links the C library alone and
   exits. */
int main(void) { return 0; }
