#include "app/run.hpp"

int main() { return morvink::app::run(); }
