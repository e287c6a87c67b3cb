// OpenAL Soft: a loopback device renders a played buffer into memory (no sound card needed); the null
// device opens headless.
#include <gtest/gtest.h>
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 44100;

struct Loopback {
    LPALCLOOPBACKOPENDEVICESOFT open_device = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

class OpenAlLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"));
        lb.open_device = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        lb.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        ASSERT_NE(lb.open_device, nullptr);
        ASSERT_NE(lb.render, nullptr);
        lb.device = lb.open_device(nullptr);
        ASSERT_NE(lb.device, nullptr);
        const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                ALC_FREQUENCY, kRate, 0};
        lb.context = alcCreateContext(lb.device, attrs);
        ASSERT_NE(lb.context, nullptr);
        ASSERT_TRUE(alcMakeContextCurrent(lb.context));
    }
    void TearDown() override {
        alcMakeContextCurrent(nullptr);
        if (lb.context) alcDestroyContext(lb.context);
        if (lb.device) alcCloseDevice(lb.device);
    }
    // Renders n stereo frames and returns the largest absolute sample. Float output: 16-bit output
    // is dithered, so silence would not be exactly zero.
    float render_peak(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
        lb.render(lb.device, out.data(), frames);
        float peak = 0.0f;
        for (float s : out) peak = std::max(peak, std::fabs(s));
        return peak;
    }
    Loopback lb;
};

TEST_F(OpenAlLoopback, PlaysGeneratedToneIntoMemory) {
    std::vector<int16_t> tone(kRate / 4);  // 250 ms of 440 Hz at half scale
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(16000 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), static_cast<ALsizei>(tone.size() * sizeof(int16_t)), kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    ASSERT_EQ(alGetError(), AL_NO_ERROR);

    EXPECT_EQ(render_peak(1024), 0.0f);  // nothing playing: silence
    alSourcePlay(source);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    EXPECT_GT(render_peak(4096), 0.1f);
    // Past the end of the buffer the source stops and the output is silent again.
    render_peak(kRate / 2);
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(render_peak(1024), 0.0f);

    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(OpenAlLoopback, BadCallsReportErrors) {
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    const int16_t odd[3] = {1, 2, 3};
    alBufferData(buffer, AL_FORMAT_STEREO16, odd, sizeof odd, kRate);  // not a whole number of frames
    EXPECT_NE(alGetError(), AL_NO_ERROR);
    alSourcePlay(12345);  // no such source
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alDeleteBuffers(1, &buffer);
}

// The program sets ALSOFT_DRIVERS=null before any OpenAL call (see main_test.cpp).
TEST(OpenAlNull, NullDeviceOpensWithoutSoundCard) {
    ALCdevice* device = alcOpenDevice(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(alcMakeContextCurrent(context));
    ALuint source = 0;
    alGenSources(1, &source);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alDeleteSources(1, &source);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

}  // namespace
