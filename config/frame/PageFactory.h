#pragma once

#include <QHash>
#include <QString>
#include <functional>

class QWidget;

// Where the configuration dialogs get their pages. A dialog asks for a page by its class
// name ("NetStatus", "NvrDisk", ...); each page plugs itself in under that name, and a
// name nothing is plugged in under gets a placeholder page, so the dialogs never change
// when pages arrive.
class PageFactory
{
public:
    using Creator = std::function<QWidget *(QWidget *parent, const QString &deviceId, int deviceType)>;

    static PageFactory &instance();

    // Plugs a page in under its class name, replacing what was there.
    void add(const QString &pageClass, Creator creator);
    template <class Page>
    void add(const QString &pageClass)
    {
        add(pageClass, [](QWidget *parent, const QString &deviceId, int deviceType) -> QWidget * {
            return new Page(parent, deviceId, deviceType);
        });
    }
    // Plugs a page in only where nothing is plugged in yet (the built-in page tables, so
    // that a page installed before them stays).
    void addDefault(const QString &pageClass, Creator creator);
    template <class Page>
    void addDefault(const QString &pageClass)
    {
        if (!has(pageClass))
            add<Page>(pageClass);
    }
    void remove(const QString &pageClass);
    bool has(const QString &pageClass) const;

    // A new page of that class for the device, or a placeholder captioned with the
    // translation of captionKey when none is plugged in.
    QWidget *create(const QString &pageClass, QWidget *parent, const QString &deviceId, int deviceType,
                    const QString &captionKey) const;

private:
    QHash<QString, Creator> m_creators;
};
