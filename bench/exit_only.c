/* The floor of a start: a C program that only exits. */
int main(void) {
  return 0;
}
