/* Velumark: overlays of smart-detection rules and results over the video of play
 * ports. The host registers ports, passes in every smart-detection frame of a port's
 * stream and calls the draw function at every paint of the port's picture. */
#pragma once

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(VELUMARK_BUILD)
#define VMK_API __attribute__((visibility("default")))
#else
#define VMK_API
#endif

/* The device context of the current paint: an orvex::gdi::DeviceContext. */
typedef void *VmkDeviceContext;

/* Receives a face picture found in a result frame and the capture records that
 * belong to it. Both pointers are valid only during the call. */
typedef void (*SmartFacePicCallback)(const unsigned char *picture, int pictureLength,
                                     const unsigned char *records, int recordsLength, int user);

/* Ports are 0 to 255; every function ignores any other port. */
VMK_API void VMK_initSmartRenderSDK(void);
VMK_API void VMK_cleanSmartRenderSDK(void);
VMK_API void VMK_initOnceSmartRender(int port);
VMK_API void VMK_cleanOnceSmartRender(int port);
/* type 0: rule input, 1: results and drawing, 2: both. */
VMK_API void VMK_enableRender(bool enable, int type);
VMK_API void VMK_enableOnceRender(int port, bool enable, int type);
VMK_API void VMK_inputSmartData(int port, const unsigned char *frame, int length);
VMK_API void VMK_drawSmartData(int port, VmkDeviceContext dc, int outputWidth, int outputHeight,
                               int sourceWidth, int sourceHeight);
VMK_API void VMK_setCbUser(int port, int user);
VMK_API void VMK_setFacePicCallBack(SmartFacePicCallback callback);

#ifdef __cplusplus
}
#endif
