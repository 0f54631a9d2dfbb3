// tavolin: chemical evolution of a one-zone model galaxy.
#include "run/program.hpp"

int main(int argc, char** argv) { return tavolin::run::main_program(argc, argv); }
