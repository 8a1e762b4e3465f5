<?php

declare(strict_types=1);

// The packages: what an account may have (devices, speed, monthly
// traffic) and the destinations its devices may reach.
return [
    'order' => 30,
    'id' => 'packages',
    'label' => 'Packages',
    'href' => '/packages',
    'routes' => [
        'GET /packages' => 'packages/list.php',
        'POST /packages/create' => 'packages/create.php',
        'GET /packages/show' => 'packages/show.php',
        'POST /packages/set' => 'packages/set.php',
        'GET /packages/delete' => 'packages/delete_confirm.php',
        'POST /packages/delete' => 'packages/delete.php',
        'POST /packages/access/add' => 'packages/access_add.php',
        'GET /packages/access/remove' => 'packages/access_remove_confirm.php',
        'POST /packages/access/remove' => 'packages/access_remove.php',
    ],
];
