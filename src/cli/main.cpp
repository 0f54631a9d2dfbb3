// tavolin: chemical evolution of a one-zone model galaxy.
#include "cli/program.hpp"

int main(int argc, char** argv) {
  return tavolin::cli::main_program(argc, argv);
}
