/*
 * Maps page class names to functions that build the pages, in one table shared by the whole
 * process. Pages have to be registered before create asks for them, since a placeholder already
 * handed out is not replaced later.
 */
#include "PageFactory.h"

#include "PlaceholderPage.h"

PageFactory &PageFactory::instance()
{
    static PageFactory factory;
    return factory;
}

void PageFactory::add(const QString &pageClass, Creator creator)
{
    m_creators.insert(pageClass, std::move(creator));
}

void PageFactory::addDefault(const QString &pageClass, Creator creator)
{
    if (!has(pageClass))
        add(pageClass, std::move(creator));
}

void PageFactory::remove(const QString &pageClass)
{
    m_creators.remove(pageClass);
}

bool PageFactory::has(const QString &pageClass) const
{
    return m_creators.contains(pageClass);
}

QWidget *PageFactory::create(const QString &pageClass, QWidget *parent, const QString &deviceId, int deviceType,
                             const QString &captionKey) const
{
    const auto it = m_creators.constFind(pageClass);
    // A name registered with an empty function also gets the placeholder, because calling an empty
    // std::function would throw.
    if (it != m_creators.constEnd() && it.value())
        return it.value()(parent, deviceId, deviceType);
    return new PlaceholderPage(parent, pageClass, captionKey);
}
