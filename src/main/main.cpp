// tallowfen-agent: the process entry. Everything happens in run.
#include "lib/run.h"

int main() {
  tallowfen::run();
}
