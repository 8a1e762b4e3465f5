<?php

declare(strict_types=1);

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

// Runs out of memory: a fatal error no catch block sees.
return static function (Request $request, App $app): Page {
    $hoard = [];
    while (true) {
        $hoard[] = str_repeat('x', 1 << 20);
    }
};
