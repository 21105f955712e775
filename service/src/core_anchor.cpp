// Anchors the service library until its modules land.
