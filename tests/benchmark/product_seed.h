#pragma once

// A per-user registration of the product on the Beta channel, so that the
// utility opens its normal dialog and no warning.

// False when a key or value could not be written.
bool RegisterProductForUserOnBeta();
