#include "cmd/command.h"

int main(int argc, char** argv) {
  return quorix::cmd::execute(argc, argv);
}
