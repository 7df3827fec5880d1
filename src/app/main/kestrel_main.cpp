#include <cstdio>

int main() {
    std::puts("kestrel: not built yet");
    return 1;
}
