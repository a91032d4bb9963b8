#include "app/app_startup.h"

int main() { return pellora::run(); }
