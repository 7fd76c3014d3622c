#pragma once

// What a render thread needs of the live video pane that owns it. The pane implements
// it with its own accessors.
class RenderOwner
{
public:
    // The pane's play port (-1 none). Read on the render thread without a lock: the
    // pane releases its port only after its render thread has ended.
    virtual int port() const = 0;
    // The pane's loading animation is showing.
    virtual bool isLoading() const = 0;
    // Asks the pane, from the render thread, to hide its loading animation (the pane's
    // queued sig_hide_loading).
    virtual void requestHideLoading() = 0;

protected:
    ~RenderOwner() = default;
};
