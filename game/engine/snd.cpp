/*
 * Turns numbered sound cues into playing audio events. Start-up opens the audio system, loads two
 * banks and resolves the buses and one event description per cue; until it has set ready, no sound
 * is played or changed. The game-layer calls first offer their request to the net play entries of
 * the service table and go on to the engine layer when those answer false. Everything is kept in
 * one global record, including the current music instance, so asking again for music that is still
 * playing does not restart it.
 */
#include "engine/snd.h"

#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "engine/log.h"
#include "engine/save.h"
#include "netplay/svc.h"

snd_state_t snd_state = {};

const char* const snd_bus_paths[SND_BUS_COUNT] = {"bus:/", "bus:/BGM", "bus:/SFX", "bus:/Voices", "bus:/Jingles"};

namespace {

// Character blocks: 13 voice lines, the charge sound and three trail sounds per character.
struct snd_char_words_t {
    const char* folder;
    const char* trail;
};
// The row order fixes the cue numbers: row c owns the 17 cues from c * 17, so helmi, row 1, has 17
// to 33. Moving or inserting a row renumbers the cues after it. The trail word is stored apart
// from the folder because the event paths spell the two differently, as in tarvo and Tarvo.
const snd_char_words_t snd_char_words[SND_CHAR_COUNT] = {
    {"tarvo", "Tarvo"}, {"helmi", "Helmi"},     {"oburn", "Oburn"}, {"dravik", "Dravik"},
    {"fenwyr", "Fenwyr"}, {"kesu", "Kesu"},     {"arvel", "Arvel"}, {"quorrin", "Quorrin"},
    {"velisa", "Velisa"}, {"ul", "Ul"},         {"rovex", "Rovex"}, {"nadri", "Dravik"},
    {"Korbo", "Korbo"},  {"Vantorek", "Vantorek"},
};
// A name's position is its offset in the character block: Hit is at 7, so for oburn, row 2, it is
// cue 2 * 17 + 7 = 41.
const char* const snd_voice_names[13] = {"Supersonic", "SupersonicBis", "Charged",  "Custom", "SuperSpin",
                                         "SuperLob",   "Victory",       "Hit",      "Dropshot", "Slapshot",
                                         "Jump",       "ExMove",        "SelectScreen"};
// Indexed by k - 14, so these belong to offsets 14, 15 and 16 of a character block.
const char* const snd_trail_suffix[3] = {"", "2", "3"};

// Indexed by the cue minus 238, the 14 * 17 cues taken by the character blocks. The menu constants
// in the header must agree with the positions here: SND_CUE_MENU_MOVE is 298, which is entry 60. A
// row added or removed in the middle shifts the cues after it, and a list that is too short still
// compiles, with null paths at its end.
const char* const snd_common_paths[SND_CUE_COUNT - SND_CHAR_COUNT * SND_CHAR_BLOCK] = {
    "event:/sfx/char/common/Slide",  // 238
    "event:/sfx/char/common/HitWall",  // 239
    "event:/sfx/char/common/HitWallHard",  // 240
    "event:/sfx/char/common/HitNet",  // 241
    "event:/sfx/char/common/Jump",  // 242
    "event:/sfx/char/common/JumpRoll",  // 243
    "event:/sfx/char/common/Landing",  // 244
    "event:/sfx/char/common/DropshotHit",  // 245
    "event:/sfx/char/common/Dropshot_Perfect",  // 246
    "event:/sfx/char/common/SlapshotHit",  // 247
    "event:/sfx/char/common/Slapshot_Perfect",  // 248
    "event:/sfx/char/common/SlapshotCharge",  // 249
    "event:/sfx/char/common/DropshotWoosh",  // 250
    "event:/sfx/char/common/Stun",  // 251
    "event:/sfx/char/common/Catch",  // 252
    "event:/sfx/disc/GroundLand",  // 253
    "event:/sfx/disc/Throw",  // 254
    "event:/sfx/disc/Lob",  // 255
    "event:/sfx/disc/ThrowCurve",  // 256
    "event:/sfx/disc/ThrowSonic",  // 257
    "event:/sfx/disc/HitWall",  // 258
    "event:/sfx/disc/HitWallHard",  // 259
    "event:/sfx/disc/Toss",  // 260
    "event:/sfx/disc/Toss_Perfect",  // 261
    "event:/sfx/disc/HitNet",  // 262
    "event:/sfx/disc/TossSpin",  // 263
    "event:/sfx/disc/SuperSpin",  // 264
    "event:/sfx/disc/Smash",  // 265
    "event:/sfx/disc/SuperSmash",  // 266
    "event:/sfx/char/common/ExMoveCharge",  // 267
    "event:/sfx/char/common/ExMovePow",  // 268
    "event:/sfx/char/common/ExMoveDef",  // 269
    "event:/sfx/char/common/DEFMove",  // 270
    "event:/sfx/game/referee/Points1",  // 271
    "event:/sfx/game/referee/Points2",  // 272
    "event:/sfx/game/referee/Points3",  // 273
    "event:/sfx/game/referee/Points4",  // 274
    "event:/sfx/game/referee/Points5",  // 275
    "event:/sfx/game/referee/Points6",  // 276
    "event:/sfx/game/referee/Points7",  // 277
    "event:/sfx/game/referee/Points8",  // 278
    "event:/sfx/game/referee/Points9",  // 279
    "event:/sfx/game/referee/Points10",  // 280
    "event:/sfx/game/referee/Applause",  // 281
    "event:/sfx/game/referee/GoodGame",  // 282
    "event:/sfx/game/referee/Miss",  // 283
    "event:/sfx/game/referee/Round1",  // 284
    "event:/sfx/game/referee/Round2",  // 285
    "event:/sfx/game/referee/Round3",  // 286
    "event:/sfx/game/referee/Round4",  // 287
    "event:/sfx/game/referee/FinalRound",  // 288
    "event:/sfx/game/referee/Set",  // 289
    "event:/sfx/game/referee/Wow",  // 290
    "event:/sfx/game/referee/Yeah",  // 291
    "event:/sfx/game/referee/WellDone",  // 292
    "event:/sfx/game/referee/WhistleLong",  // 293
    "event:/sfx/game/referee/WhistleShort",  // 294
    "event:/sfx/game/referee/GetReady",  // 295
    "event:/sfx/disc/HitGoal",  // 296
    "event:/sfx/disc/HitGoalExmove",  // 297
    "event:/sfx/ui/menu/Move",  // 298
    "event:/sfx/ui/menu/Select",  // 299
    "event:/sfx/ui/menu/Switch",  // 300
    "event:/sfx/ui/menu/Back",  // 301
    "event:/sfx/game/crowd/small/Goal2points",  // 302
    "event:/sfx/game/crowd/small/Goal",  // 303
    "event:/sfx/game/crowd/small/Goal5points",  // 304
    "event:/sfx/game/crowd/big/Goal2points",  // 305
    "event:/sfx/game/crowd/big/Goal",  // 306
    "event:/sfx/game/crowd/big/Goal5points",  // 307
    "event:/sfx/game/TimeAlmostUp",  // 308
    "event:/sfx/game/TimeUp",  // 309
    "event:/sfx/game/SuddenDeath",  // 310
    "event:/sfx/game/CasinoCombo8",  // 311
    "event:/sfx/game/CasinoRoulette",  // 312
    "event:/sfx/game/CasinoCourtReset",  // 313
    "event:/sfx/game/BumperMovement",  // 314
    "event:/sfx/char/common/ExmoveReady",  // 315
    "event:/sfx/disc/SuperLob",  // 316
    "event:/sfx/disc/SuperLobTrail",  // 317
    "event:/sfx/disc/HitGround",  // 318
    "event:/sfx/disc/HitGroundSmash",  // 319
    "event:/sfx/disc/HitBumper",  // 320
    "event:/sfx/disc/DiscSmashClassic",  // 321
    "event:/sfx/disc/DiscSmashTechnical",  // 322
    "event:/sfx/disc/BounceSpin",  // 323
    "event:/sfx/game/crowd/big/Reversal1",  // 324
    "event:/sfx/game/crowd/big/Reversal2",  // 325
    "event:/sfx/game/crowd/big/Reversal3",  // 326
    "event:/sfx/game/crowd/big/Reversal4",  // 327
    "event:/sfx/ui/menu/ArcadeSelectPlace",  // 328
    "event:/sfx/ui/menu/ArcadeMovePlace",  // 329
    "event:/sfx/Ambiances/ArcadeBeach",  // 330
    "event:/sfx/game/ArcadeContinueCount",  // 331
    "event:/sfx/game/ArcadeContinueYeah",  // 332
    "event:/sfx/game/ArcadeWin",  // 333
    "event:/sfx/game/ArcadeBoardDisplay",  // 334
    "event:/sfx/game/ArcadeBoardPointsCounter",  // 335
    "event:/sfx/game/ArcadeBoardCredit",  // 336
    "event:/sfx/game/ArcadeGameOver",  // 337
    "event:/sfx/game/Congratulations",  // 338
    "event:/sfx/game/MinigameDiscAttack",  // 339
    "event:/sfx/game/MinigameCounter",  // 340
    "event:/sfx/game/MinigameGo",  // 341
    "event:/sfx/char/Machine/MachineMove",  // 342
    "event:/sfx/disc/DiscMachineThrow",  // 343
    "event:/sfx/disc/DiscMachineThrowHard",  // 344
    "event:/sfx/char/DogDistance/DogBark",  // 345
    "event:/sfx/char/DogDistance/DogKai",  // 346
    "event:/sfx/char/DogDistance/DogCry",  // 347
    "event:/sfx/char/DogDistance/DogHowl",  // 348
    "event:/sfx/char/DogDistance/DogRun",  // 349
    "event:/sfx/char/DogDistance/DogJump",  // 350
    "event:/sfx/char/DogDistance/DogCatchFood",  // 351
    "event:/sfx/char/DogDistance/WomanShout",  // 352
    "event:/sfx/char/DogDistance/ManShout",  // 353
    "event:/sfx/ui/menu/marrowfield2_logo_voice",  // 354
    "event:/sfx/ui/menu/GlidingStarPlate2_logo_voice-Japan",  // 355
    "event:/music/courts/Lawn",  // 356
    "event:/music/courts/Beach",  // 357
    "event:/music/courts/Tiled",  // 358
    "event:/music/courts/Stadium",  // 359
    "event:/music/courts/Clay",  // 360
    "event:/music/courts/Concrete",  // 361
    "event:/music/courts/Junkyard",  // 362
    "event:/music/courts/Ring",  // 363
    "event:/music/courts/Arena",  // 364
    "event:/music/courts/Rooftop",  // 365
    "event:/music/courts/Casino",  // 366
    "event:/music/Minigame/Minigame",  // 367
    "event:/music/menu/MainMenu2",  // 368
    "event:/sfx/Ambiances/ArcadeWelcome",  // 369
    "event:/music/menu/ArcadeMap",  // 370
    "event:/music/menu/TheWinner",  // 371
    "event:/music/menu/Credits",  // 372
    "event:/Jingle/Continue",  // 373
    "event:/Jingle/GameOver",  // 374
    "event:/Jingle/MatchStart",  // 375
    "event:/Jingle/sets/arcade/GameWon",  // 376
    "event:/Jingle/sets/arcade/GameWonSetFinal",  // 377
    "event:/Jingle/sets/arcade/GameWonEnd",  // 378
    "event:/Jingle/sets/arcade/GameLost",  // 379
    "event:/Jingle/sets/arcade/SetWon",  // 380
    "event:/Jingle/sets/arcade/SetFinalWon",  // 381
    "event:/Jingle/sets/arcade/SetLost",  // 382
    "event:/Jingle/sets/arcade/SetFinalLost",  // 383
    "event:/Jingle/sets/online/GameLost",  // 384
    "event:/Jingle/sets/online/GameWon",  // 385
    "event:/Jingle/sets/versus/Set",  // 386
    "event:/Jingle/sets/versus/SetFinal",  // 387
    "event:/Jingle/sets/versus/GameEnd",  // 388
    "event:/Jingle/sets/SetDraw",  // 389
    "event:/Jingle/sets/SetFinalDraw",  // 390
    "event:/Jingle/sets/GameDraw",  // 391
    "event:/Jingle/ArcadeEndTitle",  // 392
    "event:/Jingle/ArcadeIntro",  // 393
    "event:/sfx/ui/menu/Intro01_Crowd",  // 394
    "event:/sfx/ui/menu/Intro02_DiscTurn",  // 395
    "event:/sfx/ui/menu/Intro03_SunShine",  // 396
    "event:/sfx/ui/menu/Intro04_GreeenVortexEffect",  // 397
    "event:/sfx/ui/menu/Intro05_CatchDisc",  // 398
    "event:/sfx/ui/menu/Intro06_ThrowDisc",  // 399
    "event:/sfx/ui/menu/Intro07_FollowDisc",  // 400
    "event:/sfx/ui/menu/Intro08_Goal",  // 401
    "snapshot:/Exmove",  // 402
};

// Static storage starts zeroed, and a zero first character is how snd_event_path knows that the
// table has not been built. Pointers into it stay valid for the whole run.
char snd_char_paths[SND_CHAR_COUNT * SND_CHAR_BLOCK][64];

// Splits each block by offset: 0 to 12 are voice lines, 13 is the charge sound and 14 to 16 are
// trails. Cue 66 is 3 * 17 + 15, so it takes row 3 and the second trail suffix and becomes
// event:/sfx/disc/customs/TrailDravik2.
void snd_build_char_paths() {
    for (int c = 0; c < SND_CHAR_COUNT; ++c) {
        const snd_char_words_t& w = snd_char_words[c];
        for (int k = 0; k < SND_CHAR_BLOCK; ++k) {
            char* out = snd_char_paths[c * SND_CHAR_BLOCK + k];
            if (k < 13)
                std::snprintf(out, 64, "event:/sfx/char/%s/voice/%s", w.folder, snd_voice_names[k]);
            else if (k == 13)
                std::snprintf(out, 64, "event:/sfx/char/%s/sfx/Charge", w.folder);
            else
                std::snprintf(out, 64, "event:/sfx/disc/customs/Trail%s%s", w.trail, snd_trail_suffix[k - 14]);
        }
    }
}

au_event_t* ev(snd_instance_t instance) { return static_cast<au_event_t*>(instance); }

// The pan travels in the instance's own user data (the value's bits, not a pointer into shared
// storage), so any number of panned plays before the next update each keep their own pan.
void* pan_to_user_data(float pan) {
    // Copying the bytes keeps the exact float without breaking the aliasing rules. The 32 bits are
    // then widened through uintptr_t, so the value fits a pointer of 32 or 64 bits: 1.0f travels
    // as 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &pan, sizeof bits);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
}

// Exact reverse of pan_to_user_data. Narrowing to 32 bits drops only the zero upper half that the
// widening added.
float pan_from_user_data(void* data) {
    uint32_t bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    float pan;
    std::memcpy(&pan, &bits, sizeof pan);
    return pan;
}

// Applies the pan that snd_event_play stored in the instance. It is done from the created callback
// because the pan is set on the instance's channel group, which is asked for here. A failed lookup
// still answers AU_OK: the sound goes on without its pan instead of reporting an error to the
// audio layer.
au_result_t snd_on_created(uint32_t type, au_event_t* instance, void*) {
    // The type is tested as a bit mask, so other callback kinds pass through untouched.
    if (!(type & AU_CALLBACK_CREATED)) return AU_OK;
    void* data = nullptr;
    au_channel_group_t* group = nullptr;
    if (au_event_get_user_data(instance, &data) != AU_OK) return AU_OK;
    if (au_event_get_channel_group(instance, &group) != AU_OK) return AU_OK;
    au_channel_group_set_pan(group, pan_from_user_data(data));
    return AU_OK;
}

}  // namespace

// Maps a cue to its path in one of two tables: below 238 the built character strings, from there
// on the fixed list. Since snd_init asks for cues from 0 upwards, a first start-up that reaches
// the event lookup builds the character table on its first cue.
const char* snd_event_path(int32_t cue) {
    if (cue < 0 || cue >= SND_CUE_COUNT) return nullptr;
    if (cue >= SND_CHAR_COUNT * SND_CHAR_BLOCK) return snd_common_paths[cue - SND_CHAR_COUNT * SND_CHAR_BLOCK];
    if (!snd_char_paths[0][0]) snd_build_char_paths();
    return snd_char_paths[cue];
}

namespace {
// A bank that is there but refused gets a log line; a missing one is the empty content folder's
// case, which start-up reports once.
bool bank_load(au_system_t* system, const char* path, au_bank_t** out) {
    // Opening the file is only a test of whether it is there: the audio layer's error alone does
    // not separate a missing bank from a refused one. A file that exists but cannot be opened
    // counts as missing, and so gets no line here.
    if (au_bank_load_file(system, path, out) == AU_OK) return true;
    if (FILE* f = std::fopen(path, "rb")) {
        std::fclose(f);
        log_content_refused(path, "not a sound bank (damaged, cut short or too large): the game runs without sound");
    }
    return false;
}
}  // namespace

// Safe to fail at any step: ready stays 0, so the game runs on in silence. The output must be
// chosen in the record before the call.
void snd_init() {
    snd_state_t& s = snd_state;
    s.ready = 0;
    if (au_system_create(&s.system) != AU_OK) return;
    // The chain stops at the first failure, so each step can rely on the ones before it: the
    // system is initialized before the banks are loaded, and sample data is asked for only once
    // both banks are in.
    bool ok = au_system_set_output(s.system, s.output) == AU_OK && au_system_initialize(s.system, 32) == AU_OK &&
              bank_load(s.system, SND_MASTER_BANK, &s.banks[0]) && bank_load(s.system, SND_STRINGS_BANK, &s.banks[1]) &&
              au_bank_load_sample_data(s.banks[0]) == AU_OK;
    // One missing bus fails the whole start-up, because the volume and stop calls use the bus
    // pointers without checking them for null.
    for (int b = 0; ok && b < SND_BUS_COUNT; ++b) ok = au_system_get_bus(s.system, snd_bus_paths[b], &s.buses[b]) == AU_OK;
    if (!ok) {
        // The banks and buses came from this system, so their pointers are cleared together with
        // it.
        au_system_release(s.system);
        s.system = nullptr;
        std::memset(s.banks, 0, sizeof s.banks);
        std::memset(s.buses, 0, sizeof s.buses);
        return;
    }
    // Unlike a bus, a missing event is not fatal. Its entry is set to null and only that cue is
    // silent.
    for (int cue = 0; cue < SND_CUE_COUNT; ++cue)
        if (au_system_get_event(s.system, snd_event_path(cue), &s.events[cue]) != AU_OK) s.events[cue] = nullptr;
    s.music_cue = 0;
    s.music = nullptr;
    s.ready = 1;
}

// Clears ready first and then the pointers, so a second call returns at once and later plays are
// ignored. The chosen output and the switch count are left alone, which lets snd_init open the
// same output again.
void snd_shutdown() {
    snd_state_t& s = snd_state;
    if (!s.ready) return;
    s.ready = 0;
    if (au_system_unload_all(s.system) == AU_OK) au_system_release(s.system);
    s.system = nullptr;
    std::memset(s.banks, 0, sizeof s.banks);
    std::memset(s.buses, 0, sizeof s.buses);
    std::memset(s.events, 0, sizeof s.events);
    s.music = nullptr;
    s.music_cue = 0;
}

void snd_update() {
    if (snd_state.ready) au_system_update(snd_state.system);
}

// Starts a cue and returns its handle, or null when nothing could be started. A reuse handle that
// is still valid is started again as it is: the cue then only has to be in range, and the event
// played is the one the handle was made from. Only a null or invalid handle leads to a new
// instance from the cue's description.
snd_instance_t snd_event_play(int32_t cue, float pan, snd_instance_t reuse) {
    snd_state_t& s = snd_state;
    if (!s.ready || cue < 0 || cue >= SND_CUE_COUNT) return nullptr;
    au_event_t* instance = ev(reuse);
    if (!instance || !au_event_is_valid(instance)) {
        if (!s.events[cue] || au_event_desc_create_instance(s.events[cue], &instance) != AU_OK) return nullptr;
    }
    // The pan is stored before the callback is registered, and both come before the start, so the
    // callback finds its value when it runs. A pan of zero needs neither call.
    if (pan != 0.0f) {
        if (au_event_set_user_data(instance, pan_to_user_data(pan)) != AU_OK) return nullptr;
        if (au_event_set_callback(instance, snd_on_created, AU_CALLBACK_CREATED) != AU_OK) return nullptr;
    }
    // The instance is released right after it starts, so callers have nothing to free. The handle
    // they keep can go stale, which is why most later calls test it for validity first.
    if (au_event_start(instance) != AU_OK || au_event_release(instance) != AU_OK) return nullptr;
    return instance;
}

// The index is a position in the event's own parameter list, while the audio layer sets parameters
// by id, so the id is looked up through the description on each call. A stale handle or an index
// the event does not have ends the call with no effect.
void snd_event_set_param(snd_instance_t instance, int32_t index, float value) {
    au_event_desc_t* desc = nullptr;
    uint32_t id = 0;
    if (!snd_state.ready || !au_event_is_valid(ev(instance))) return;
    if (au_event_get_description(ev(instance), &desc) != AU_OK) return;
    if (au_event_desc_get_parameter_id(desc, index, &id) != AU_OK) return;
    au_event_set_parameter_by_id(ev(instance), id, value);
}

void snd_event_set_pitch(snd_instance_t instance, float pitch) {
    if (snd_state.ready && au_event_is_valid(ev(instance))) au_event_set_pitch(ev(instance), pitch);
}

void snd_event_set_paused(snd_instance_t instance, bool paused) {
    if (snd_state.ready) au_event_set_paused(ev(instance), paused);
}

// The stop allows a fade-out, so the sound may be heard for a while after this returns. The
// caller's handle is not cleared.
void snd_event_stop(snd_instance_t instance) {
    if (snd_state.ready && au_event_is_valid(ev(instance))) au_event_stop(ev(instance), AU_STOP_ALLOWFADEOUT);
}

// Goes through the buses from the master on and gives up at the first one that fails. The music
// record keeps its handle; snd_music_play finds it invalid later and starts the music again.
void snd_stop_all() {
    if (!snd_state.ready) return;
    for (int b = 0; b < SND_BUS_COUNT; ++b)
        if (au_bus_stop_all_events(snd_state.buses[b], AU_STOP_ALLOWFADEOUT) != AU_OK) return;
}

// Only the bus number is checked. The volume is passed on as given, so callers must bring it to
// scale themselves.
void snd_bus_set_volume(int32_t bus, float volume) {
    if (snd_state.ready && bus >= 0 && bus < SND_BUS_COUNT) au_bus_set_volume(snd_state.buses[bus], volume);
}

// Moves the sound to the driver whose 16-byte id equals guid. Without a match the re-opened output
// keeps the driver it came up with, and the switch count does not change.
void snd_follow_default_device(const uint8_t guid[16]) {
    snd_state_t& s = snd_state;
    au_output_t output;
    int32_t count = 0;
    if (!s.ready || !guid) return;
    // The current output type is remembered first, because the next step replaces it with no sound
    // and it has to be put back.
    if (au_system_get_output(s.system, &output) != AU_OK) return;
    // Closing and re-opening the output refreshes the driver list.
    if (au_system_set_output(s.system, AU_OUTPUT_NOSOUND) != AU_OK) return;
    if (au_system_set_output(s.system, output) != AU_OK) return;
    // The count is taken after the re-open, since the driver numbers used below belong to the
    // refreshed list.
    if (au_system_get_num_drivers(s.system, &count) != AU_OK) return;
    for (int32_t i = 0; i < count; ++i) {
        au_driver_t driver;
        if (au_system_get_driver_info(s.system, i, &driver) != AU_OK) return;
        if (std::memcmp(driver.guid, guid, sizeof driver.guid) == 0) {
            if (au_system_set_driver(s.system, i) == AU_OK) ++s.device_switches;
            return;
        }
    }
}

// Plays a cue for the game, through net play when it accepts. A negative pitch means leave the
// pitch alone; zero and above are applied. When net play has taken the cue, the result is whatever
// the out slot holds at that moment, or null without a slot, so null does not prove that the play
// failed.
snd_instance_t snd_cue_play(int32_t cue, float pan, float pitch, snd_instance_t reuse, snd_instance_t* out) {
    if (svc_table.netplay_sound_play(cue, pan, reuse, out)) {
        // The pitch is offered to net play by the same slot address, and is set directly on the
        // slot's handle only if net play declines it.
        if (pitch >= 0.0f && !svc_table.netplay_sound_pitch(out, pitch) && out) snd_event_set_pitch(*out, pitch);
        return out ? *out : nullptr;
    }
    snd_instance_t instance = snd_event_play(cue, pan, reuse);
    if (pitch >= 0.0f) snd_event_set_pitch(instance, pitch);
    // Written even when the play failed, so the slot does not keep a handle from an earlier sound.
    if (out) *out = instance;
    return instance;
}

// For sounds nobody adjusts later: net play gets no slot to report a handle to, so null here can
// mean either that it took the cue or that nothing started.
snd_instance_t snd_cue_start(int32_t cue) {
    if (svc_table.netplay_sound_play(cue, 0.0f, nullptr, nullptr)) return nullptr;
    return snd_event_play(cue, 0.0f, nullptr);
}

// Takes the address of the caller's handle, not the handle, because net play is asked by that
// address. The handle is read only after net play has declined.
void snd_cue_set_param(snd_instance_t* holder, int32_t index, float value) {
    if (!svc_table.netplay_sound_param(holder, index, value) && holder) snd_event_set_param(*holder, index, value);
}

// Works by slot address like snd_cue_set_param. The slot keeps its old handle after the stop.
void snd_cue_stop(snd_instance_t* holder) {
    if (!svc_table.netplay_sound_stop(holder) && holder) snd_event_stop(*holder);
}

snd_instance_t snd_ui_play(int32_t cue) { return snd_event_play(cue, 0.0f, nullptr); }

// Jingles follow the music setting, so both buses must be set together. The master bus is not
// touched.
void snd_set_music_volume(float volume) {
    snd_bus_set_volume(SND_BUS_BGM, volume);
    snd_bus_set_volume(SND_BUS_JINGLES, volume);
}

// Voices follow the effects setting in the same way.
void snd_set_sfx_volume(float volume) {
    snd_bus_set_volume(SND_BUS_SFX, volume);
    snd_bus_set_volume(SND_BUS_VOICES, volume);
}

// Can be called repeatedly with the same cue: a valid instance is kept, and the call then only
// refreshes the volume and ends a pause.
void snd_music_play(int32_t cue) {
    snd_state_t& s = snd_state;
    // A music instance that is gone (stopped with everything else) is started again.
    if (cue != s.music_cue || !au_event_is_valid(ev(s.music))) {
        // The old music may still be fading out when the new one starts, so the two can overlap.
        snd_event_stop(s.music);
        s.music = snd_event_play(cue, 0.0f, nullptr);
        s.music_cue = cue;
    }
    // Read on every call, so a changed setting takes effect even when the music goes on. The
    // stored value counts in tenths: 7 gives 0.7.
    snd_set_music_volume(static_cast<float>(save_settings_get()->music_volume) * 0.1f);
    snd_event_set_paused(s.music, false);
}

// The sense is inverted: true sends 0 and false sends 1 to the music event's first parameter.
void snd_music_param_set(bool flag) {
    if (snd_state.music) snd_event_set_param(snd_state.music, 0, flag ? 0.0f : 1.0f);
}

// The cue is forgotten along with the handle. An instance that is fading out may still be valid,
// and with the old cue kept, a new request for the same music would take it for running and not
// start it.
void snd_music_stop() {
    snd_event_stop(snd_state.music);
    snd_state.music = nullptr;
    snd_state.music_cue = 0;
}
