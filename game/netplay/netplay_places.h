// Net play's six modules (peer places, clock, frames, selection, inputs, sounds), created, reset
// and destroyed together; the two player places with their states; the join exchange and the
// net-play clock that the joining side sets from the host's and the host keeps aligned.
#pragma once

#include <cstdint>

struct net_conn_t;

void netplay_modules_start();
void netplay_modules_stop();
void netplay_modules_restart();
void netplay_modules_tick(float seconds);

int32_t netplay_place_state(int32_t place);
void netplay_place_state_set(int32_t place, int32_t state);
net_conn_t* netplay_place_record(int32_t place);
void netplay_place_record_set(int32_t place, net_conn_t* record);
void netplay_place_remove(int32_t place);
// The local place and host flag the game session reports: the local place connected, the other known.
void netplay_local_place_set(int32_t place, uint8_t host);
int32_t netplay_local_place();
bool netplay_is_host();

bool netplay_peers_connected();   // latched once every other place is connected
bool netplay_peer_pending();
bool netplay_peer_connecting();

float netplay_clock_now();
float netplay_clock_after(float seconds);
void netplay_clock_tick(float seconds);

// Clock values of a received join reply, clock sync or clock set are taken only when finite,
// the clock within +-10^6 s and the delay within 0..10 s.
bool netplay_clock_values_ok(float t, float d);
void netplay_join_step(int32_t place, bool has_values, float t, float d);
void netplay_clock_step(int32_t place, bool has_values, float t, float d);
void netplay_clock_set(int32_t place, float t, float d);

// Input delay of a place, from a measured delay in frames.
void netplay_set_delay(int32_t place, int32_t frames);
void netplay_options_default(int32_t* words);
