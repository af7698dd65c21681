#include <cstdio>

int main() {
  std::fputs("Quillmere: the window is not available in this build yet.\n", stderr);
  return 101;
}
