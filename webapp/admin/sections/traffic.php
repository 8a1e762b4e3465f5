<?php

declare(strict_types=1);

// Traffic: this month's usage against the quotas, and a device's sessions
// and daily history.
return [
    'order' => 40,
    'id' => 'traffic',
    'label' => 'Traffic',
    'href' => '/traffic',
    'routes' => [
        'GET /traffic' => 'traffic/list.php',
        'GET /traffic/device' => 'traffic/device.php',
        'GET /traffic/account' => 'traffic/account.php',
    ],
];
