// One sound's playback settings, filled by the world's sound procedures from a sound datum and
// carried to clients in the sound message. This header holds the record and its defaults; the
// meaning of the leading settings belongs to the sound procedures.
#pragma once

#include <cstdint>
#include <cstring>

struct SoundParams {
  uint32_t file;        // resource id of the sound
  int32_t repeat;
  uint8_t wait;
  uint8_t channel;
  float frequency;
  uint16_t pan;         // 0xFFFF: not set
  uint16_t volume;      // 0 .. 255
  uint8_t status;
  uint8_t priority;
  uint8_t envPreset;    // 255: none
  float x, y, z;        // 3-D position
  float falloff;
  float echo[18];
  float env[23];
  uint8_t given;        // kSoundGivenEcho, kSoundGivenEnv
};

constexpr uint8_t kSoundGivenEcho = 2;
constexpr uint8_t kSoundGivenEnv = 4;

inline constexpr float kSoundEchoDefaults[18] = {
    0, 0, 0, 0, 0, 0, 0, 0.25f, 1.5f, 1.0f, 0, 1.0f, 0, 0, 0, 0, 0, 15.0f};
inline constexpr float kSoundEnvDefaults[23] = {
    7.5f, 1.0f, -1000, -100, 0,     1.49f, 0.83f, 1.0f, -2602, 0.007f, 200, 0.011f,
    0.25f, 0,   0.25f, 0,    -5.0f, 5000,  250,   0,    100,   100,    831};

// Fills every field with its default; cannot fail.
inline void InitSoundParams(SoundParams* p) {
  p->file = 0;
  p->repeat = 0;
  p->wait = 0;
  p->channel = 0;
  p->frequency = 0;
  p->pan = 0xFFFF;
  p->volume = 255;
  p->status = 0;
  p->priority = 0;
  p->envPreset = 255;
  p->x = p->y = p->z = 0;
  p->falloff = 1.0f;
  memcpy(p->echo, kSoundEchoDefaults, sizeof p->echo);
  memcpy(p->env, kSoundEnvDefaults, sizeof p->env);
  p->given = 0;
}

// Copies the whole record.
inline void CopySoundParams(SoundParams* dst, const SoundParams* src) { *dst = *src; }
