#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// The live preview that a camera dialog shares among its video pages (in the client, the
// drawing preview widget). The dialog sees it through this interface: the widget itself,
// and its draw type (0 video only, 1 privacy rectangles, 2 detection area with masks,
// 3 motion grid), set before every hand-over.
class SharedPreview
{
public:
    virtual ~SharedPreview() = default;
    virtual QWidget *widget() const = 0;
    virtual void setDrawType(int type) = 0;
};

// Creates the preview as a child of parent for the device (streamType 0 main, 1 sub).
using SharedPreviewFactory = std::function<std::unique_ptr<SharedPreview>(
    QWidget *parent, const QString &deviceId, int deviceType, int streamType)>;

// The factory for any widget class with the preview's constructor
// (QWidget *parent, QString deviceId, int deviceType, int streamType) and setDrawType(int).
template <class Widget>
SharedPreviewFactory sharedPreviewOf()
{
    class Adapter : public SharedPreview
    {
    public:
        explicit Adapter(Widget *w) : m_widget(w) {}
        QWidget *widget() const override { return m_widget.data(); }
        void setDrawType(int type) override
        {
            if (m_widget)
                m_widget->setDrawType(type);
        }

    private:
        QPointer<Widget> m_widget;
    };
    return [](QWidget *parent, const QString &deviceId, int deviceType, int streamType) {
        return std::unique_ptr<SharedPreview>(new Adapter(new Widget(parent, deviceId, deviceType, streamType)));
    };
}

// The factory the camera dialog uses; none installed means the dialog has no preview.
// The camera dialog installs the client's preview when it finds none (a test's stays).
void setSharedPreviewFactory(SharedPreviewFactory factory);
bool hasSharedPreviewFactory();
std::unique_ptr<SharedPreview> createSharedPreview(QWidget *parent, const QString &deviceId, int deviceType,
                                                   int streamType);

// A page that shows the shared preview. takePreview makes the page the widget's parent
// and puts it in place; the page keeps it, hidden with the page, until another page
// takes it. A page neither resizes nor deletes it.
class PreviewPage
{
public:
    virtual ~PreviewPage() = default;
    virtual void takePreview(QWidget *preview) = 0;
};
