// avirepair: a playable copy of a damaged AVI file.

#include <cstdio>

int main() {
  std::fputs("avirepair: not built yet\n", stderr);
  return 2;
}
