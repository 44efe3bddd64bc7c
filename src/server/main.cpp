// korvana-server --data DIR: the club's server for several desks.
#include <QCoreApplication>
#include <iostream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return 0;
}
