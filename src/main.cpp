#include "src/run_application.hpp"

int main() {
  return shell::program_start(&shell::shell_main);
}
