<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\clockPage;
use function Quorix\Web\Admin\operatorPage;

// The server's clock, its time zone and its synchronisation.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => clockPage($app, $request, $operator),
);
