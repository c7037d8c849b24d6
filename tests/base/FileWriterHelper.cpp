// Writes one file of a volume over and over through FileManager until it is
// killed; each round fills the whole file with one byte value. Prints "ready"
// once the first round is on disk. With a size of 0 it only starts the file
// manager (which clears the temporaries of cut-short writes) and ends.
#include "base/FileManager.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int size = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : (8 << 20);
    FileManager* files = FileManager::Instance();
    if (size <= 0)
        return 0; // start-up only
    for (unsigned round = 0;; ++round)
    {
        const char value = static_cast<char>('a' + round % 26);
        files->SaveFile(fvUSER, QStringLiteral("big.bin"), QByteArray(size, value),
                        QFileDevice::ReadOther | QFileDevice::WriteOther);
        if (round == 0)
        {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
