#pragma once

// True for the camera kinds (one channel each): IPC, IPC_2, IPC_FISH, IPC_TRAFFIC,
// IPC_AI, IPC_Temperature, IPC_Dome, IPC_NetDome, IPC_4inl, IPC_Guard.
bool isIpcType(int deviceType);
