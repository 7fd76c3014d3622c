#pragma once

class PageFrame;

// Whether the camera supports the cloud platform; the network status page answers it for
// the camera dialog, which offers the cloud page only when it is true.
class CloudSupportQuery
{
public:
    virtual ~CloudSupportQuery() = default;
    virtual bool isCloudSupported() = 0;
};

// The cloud-support probe: the first call sends a silent "frmAliIoTCfg" query and the
// answer is "supported" exactly when the reply's "Result" is 0; that answer, also a
// failed one, is kept for every later call, which sends nothing.
class CloudProbe : public CloudSupportQuery
{
public:
    explicit CloudProbe(PageFrame &frame);
    bool isCloudSupported() override;

private:
    enum State { NotAsked = 0, NotSupported = 1, Supported = 2 };
    PageFrame &m_frame;
    State m_state = NotAsked;
};
