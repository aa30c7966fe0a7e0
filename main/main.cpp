#include <cstdio>

int main()
{
    std::puts("KaeViewer: the libraries are built; the main window is not part of this build yet.");
    return 0;
}
