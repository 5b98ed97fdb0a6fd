// The smallest C++ program the idle benchmark compares the service with: it
// writes one line through the C++ library and sleeps until a signal comes.
#include <iostream>
#include <unistd.h>

int main() {
  std::cout << "sleeping" << std::endl;
  ::pause();
  return 0;
}
