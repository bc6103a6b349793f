// Settings of the whole process that start-up makes once, before any thread starts.
#pragma once

namespace tallowfen {

// A write that would pass the process's file-size limit then fails with its error ("File too
// large") instead of ending the process, so a state file that cannot be saved is reported like
// any other failed save and the loops go on.
void ignore_file_size_limit_signal();

}  // namespace tallowfen
