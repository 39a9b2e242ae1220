// Icon-state movies and icon-state tables of the client: the frames of every animated icon state
// with their image ids by direction, the per-icon table of state names for lookup, the frame a
// movie shows at a given time and direction, and the per-tick pass that advances the frames that
// all looping states share.
//
// An image id names one picture of a loaded icon: (resource index << 16) | the picture's ordinal
// in the icon (states in order, then frames, then directions). 0xFFFF is never an image id.
#pragma once

#include <cstdint>

class Icon;
class IconState;

struct IconMovieFrame {
  uint32_t images[8];   // by direction column
  float delay;          // tenths of a second, > 0
};

struct IconMovie {
  IconMovieFrame* frames;   // owned, frameCount rows
  uint32_t frameCount;
  uint32_t totalTicks;      // the delays' whole parts, each at least 1
  uint32_t currentFrame;    // the shared frame of looping movies
  float totalDuration;      // the delays; with rewind the inner frames count twice
  uint8_t dirCount;         // 1, 4 or 8
  uint8_t rewind;
  uint8_t movement;
  uint16_t loopCount;       // 0 forever
  uint32_t index;           // its slot in ClientIconMovieTable
};

struct IconStateTable {
  uint32_t count;
  char** names;             // owned; "" for the default state
  uint32_t* movies;         // per state, 0xFFFF none
  uint32_t* images;         // per state, 0xFFFF none
  uint32_t* order;          // more than 100 states only: state indexes sorted by name
  uint8_t* runs;            // with order: equal names before each sorted position in its run
  uint32_t index;
};

// The column of a direction (after turning by the map's orientation).
int MovieDirectionColumn(uint8_t direction);
// The image id of ordinal `ordinal` in the icon of resource index `icon`; 0xFFFF when it has none.
uint32_t ClientImageIdOf(uint32_t icon, uint32_t ordinal);

// A new empty movie in the highest free slot (else the table grows by one); its index, or 0xFFFF.
uint32_t ClientNewMovie();
void ClientFreeMovie(uint32_t index);
// Builds the movie of one state of the icon at resource index `icon` whose first picture has
// ordinal `firstOrdinal`. Outputs: movie (0xFFFF none), single image (0xFFFF none), direction count.
void ClientBuildMovie(uint32_t icon, const IconState* state, uint32_t firstOrdinal, uint32_t* movie,
                      uint32_t* image, uint8_t* dirCount);
// The movies and, for named or several states, the state table of a loaded icon.
void ClientBuildIconStates(uint32_t icon, const Icon* loaded, uint32_t* table, uint32_t* movie, uint32_t* image,
                           uint8_t* dirCount);
void ClientSortStateNames(IconStateTable* table, int first, int last);
// Scores the states of table `table` for `name` and `moving` (0-4); see the lookup rules in the
// source. An absent table sets *missing and returns the starting score.
int ClientFindIconState(uint32_t table, const char* name, bool moving, uint32_t* movie, uint32_t* image,
                        bool allowDefault, uint8_t* missing);
IconStateTable* ClientIconStateTableAt(uint32_t index);
void ClientFreeIconStates(uint32_t index);

// The image to draw of a movie, or the fallback with *notFound set to 1. frame -1 selects by time.
uint32_t SelectMovieFrame(uint32_t movie, uint32_t fallback, uint8_t cardinal, uint8_t full, float time,
                          bool moving, int32_t frame, bool shared, uint8_t* notFound);
// The frame the time walk gives for time t; false on a movie frame overflow (reported).
bool MovieTimeFrame(const IconMovie* movie, double t, uint32_t* frame);
// The current cells of the appearances' text movies, one tick on.
void ClientAdvanceTextMovies();
// The shared frames of looping movies at the current clock.
void ClientAdvanceAnimations();
