// Anchors the test support library until it has helpers of its own.
