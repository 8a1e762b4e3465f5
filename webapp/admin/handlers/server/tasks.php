<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\tasksPage;

// The quorix commands cron runs for the panel.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => tasksPage($app, $request, $operator),
);
