// The client's text console and its world connection, embedded in the client state. A shell
// until the console is built: the engine only needs it to exist.
#pragma once

class MWGlobalCon {
public:
  MWGlobalCon() = default;
  virtual ~MWGlobalCon() = default;
  MWGlobalCon(const MWGlobalCon&) = delete;
  MWGlobalCon& operator=(const MWGlobalCon&) = delete;
};
