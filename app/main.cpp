#include <QApplication>
#include <QDir>
#include <QLabel>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    QLabel window(QStringLiteral("OrvexClient"));
    window.show();
    return app.exec();
}
