#include "ui/CPlenwickApp.h"

int main(int argc, char** argv) {
  CPlenwickApp app(argc, argv);
  return app.InitInstance();
}
