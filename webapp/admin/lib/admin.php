<?php

declare(strict_types=1);

// What the panel's handlers share besides the frame.
require_once __DIR__ . '/format.php';
require_once __DIR__ . '/messages.php';
require_once __DIR__ . '/sections.php';
require_once __DIR__ . '/operator.php';
require_once __DIR__ . '/dashboard.php';
require_once __DIR__ . '/account.php';
